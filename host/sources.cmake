# The real serial port table, backed by libserialport (linked by the host).
target_sources(quill_post PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/serial_ports_libserialport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serial_ports_libserialport.h
)
