# Receiver output back-ends: keyboard rules, serial port, 1С Native API.
find_package(Qt6 REQUIRED COMPONENTS Concurrent)
target_sources(App PRIVATE
    features/receiver/keyboard_character_mapping.cpp features/receiver/keyboard_character_mapping.h
    features/receiver/receiver_output_contract.h
    features/receiver/native_api_output.cpp features/receiver/native_api_output.h
    features/receiver/serial_port_output.cpp features/receiver/serial_port_output.h
    features/receiver/receiver_output_service_native.cpp features/receiver/receiver_output_service_native.h
)
target_link_libraries(App PRIVATE Qt6::Concurrent)
