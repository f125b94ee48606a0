import './app/app_root.js';
