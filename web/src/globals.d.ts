declare const __QUILLPOST_VERSION__: string;
declare const __QUILLPOST_BUILD__: string;
