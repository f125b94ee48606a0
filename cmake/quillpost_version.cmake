# The one version number of the app and the relay, read by the top-level project and by the relay when it
# builds on its own.
set(QUILLPOST_VERSION 1.0.0)
