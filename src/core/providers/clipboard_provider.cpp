/*
 * Supplies the registry with the system clipboard behind the Clipboard interface.
 */
#include "clipboard_provider.h"

const Provider<Clipboard> clipboardProvider{QStringLiteral("clipboardProvider"),
                                            [](ProviderRef&) { return std::make_shared<SystemClipboard>(); }};
