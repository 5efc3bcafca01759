# The application's pages, navigation and start-up (library quenvale_ui) and the executable.
# The window, its navigation frame and the own input controls stand alone (quenvale_ui_frame).
add_library(quenvale_ui_frame STATIC
  ${CMAKE_CURRENT_LIST_DIR}/Navigation.cpp ${CMAKE_CURRENT_LIST_DIR}/Navigation.h
  ${CMAKE_CURRENT_LIST_DIR}/Slider.cpp ${CMAKE_CURRENT_LIST_DIR}/Slider.h
  ${CMAKE_CURRENT_LIST_DIR}/ToggleSwitch.cpp ${CMAKE_CURRENT_LIST_DIR}/ToggleSwitch.h
  ${CMAKE_CURRENT_LIST_DIR}/Window.cpp ${CMAKE_CURRENT_LIST_DIR}/Window.h)
target_include_directories(quenvale_ui_frame PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quenvale_ui_frame PUBLIC Qt6::Widgets)

# The pages need the view model and the own controls.
set(QUENVALE_UI_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/App.cpp ${CMAKE_CURRENT_LIST_DIR}/App.h
  ${CMAKE_CURRENT_LIST_DIR}/DeviceListModel.cpp ${CMAKE_CURRENT_LIST_DIR}/DeviceListModel.h
  ${CMAKE_CURRENT_LIST_DIR}/DevicePage.cpp ${CMAKE_CURRENT_LIST_DIR}/DevicePage.h
  ${CMAKE_CURRENT_LIST_DIR}/DevicePageSliders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ParameterSliderRow.cpp ${CMAKE_CURRENT_LIST_DIR}/ParameterSliderRow.h
  ${CMAKE_CURRENT_LIST_DIR}/MainPage.cpp ${CMAKE_CURRENT_LIST_DIR}/MainPage.h
  ${CMAKE_CURRENT_LIST_DIR}/Markup.cpp ${CMAKE_CURRENT_LIST_DIR}/Markup.h
  ${CMAKE_CURRENT_LIST_DIR}/PageConverters.h
  ${CMAKE_CURRENT_LIST_DIR}/UiLoader.cpp ${CMAKE_CURRENT_LIST_DIR}/UiLoader.h
  ${CMAKE_CURRENT_LIST_DIR}/resources.qrc)
add_library(quenvale_ui STATIC ${QUENVALE_UI_SOURCES})
target_include_directories(quenvale_ui PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quenvale_ui PUBLIC quenvale_ui_frame quenvale_view_model quenvale_ui_controls quenvale_sensor_link
                      quenvale_platform Qt6::Widgets Qt6::UiTools QCoro6::Core)

add_executable(quenvale ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${CMAKE_CURRENT_LIST_DIR}/Program.cpp
               ${CMAKE_CURRENT_LIST_DIR}/Program.h ${CMAKE_CURRENT_LIST_DIR}/BackendSetup.cpp
               ${CMAKE_CURRENT_LIST_DIR}/BackendSetup.h)
target_link_libraries(quenvale PRIVATE quenvale_ui quenvale_bluez quenvale_platform_qt)

# The application's allocator: jemalloc, because with glibc's the event loop waits for up to 10 ms
# at a time on the allocator lock of Qt's D-Bus thread while it frees the messages that thread
# made. Not in sanitizer builds, which bring their own.
if(NOT QUENVALE_SANITIZE)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET GLOBAL jemalloc)
  target_link_libraries(quenvale PRIVATE PkgConfig::JEMALLOC)
  target_compile_definitions(quenvale PRIVATE QUENVALE_JEMALLOC)
endif()
