# The QML module: shared UI kit (core/) and the screens (features/).
file(GLOB_RECURSE KELPBOX_UI_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/core/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/core/*.h
  ${CMAKE_CURRENT_SOURCE_DIR}/features/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/features/*.h)
file(GLOB_RECURSE KELPBOX_UI_QML RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/core/*.qml ${CMAKE_CURRENT_SOURCE_DIR}/features/*.qml)

qt_add_library(kelpbox_ui STATIC)
qt_add_qml_module(kelpbox_ui
  URI Kelpbox
  VERSION 1.0
  QML_FILES ${KELPBOX_UI_QML}
  SOURCES ${KELPBOX_UI_SOURCES})
target_include_directories(kelpbox_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(kelpbox_ui PUBLIC kelpbox_state Qt6::Quick Qt6::QuickControls2 Qt6::Qml QCoro6::Qml
  PRIVATE kelpbox_warnings)
