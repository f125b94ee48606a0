# Keyboard emulation: the emulator, the keyboard output and the platform injectors.
target_sources(App PRIVATE
    keypress_sim/key_injector.cpp keypress_sim/key_injector.h
    keypress_sim/key_emulator.cpp keypress_sim/key_emulator.h
    keypress_sim/keyboard_output.cpp keypress_sim/keyboard_output.h
    # Bound by name at run time, so it builds (and is tested) everywhere.
    keypress_sim/mac_key_injector.cpp keypress_sim/mac_key_injector.h
)
target_link_libraries(App PRIVATE ${CMAKE_DL_LIBS})
if(WIN32)
    target_sources(App PRIVATE keypress_sim/windows_key_injector.cpp keypress_sim/windows_key_injector.h)
elseif(UNIX AND NOT APPLE)
    find_package(X11 REQUIRED)
    target_sources(App PRIVATE keypress_sim/x11_key_injector.cpp keypress_sim/x11_key_injector.h)
    target_link_libraries(App PRIVATE X11::X11 X11::Xtst)
endif()
