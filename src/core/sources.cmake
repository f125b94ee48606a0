# Relay connection: wire protocol, connection holder, version policy.
target_sources(App PRIVATE
    core/one_shot.h
    core/client_version_policy.cpp core/client_version_policy.h
    core/providers/auth_token_storage.cpp core/providers/auth_token_storage.h
    core/providers/connection_messages.cpp
    core/providers/device_platform_provider.cpp core/providers/device_platform_provider.h
    core/providers/relay_protocol.cpp core/providers/relay_protocol.h
    core/providers/web_socket_connection.cpp core/providers/web_socket_connection.h
)
