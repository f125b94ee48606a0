# Connection status screens, the update banner and the receiver's UID screen with its QR code.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)

target_sources(App PRIVATE
    features/receiver/uid_qr_code.cpp features/receiver/uid_qr_code.h
)
target_link_libraries(App PRIVATE PkgConfig::QRCODEGEN)

qt_target_qml_sources(App QML_FILES
    features/loading_screen/StatusHeader.qml
    features/loading_screen/ConnectingState.qml
    features/loading_screen/ConnectionErrorState.qml
    features/loading_screen/RetrySection.qml
    features/loading_screen/UpdateRequiredState.qml
    features/receiver/MissingUidMessage.qml
)
