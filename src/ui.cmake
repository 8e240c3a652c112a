# The QML module: shared UI kit (core/) and the screens (features/).
file(GLOB_RECURSE KELPBOX_UI_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/core/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/core/*.h
  ${CMAKE_CURRENT_SOURCE_DIR}/features/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/features/*.h)
file(GLOB_RECURSE KELPBOX_UI_QML RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/core/*.qml ${CMAKE_CURRENT_SOURCE_DIR}/features/*.qml)

# QML singletons are named here: a file whose first lines say "pragma Singleton".
foreach(qml ${KELPBOX_UI_QML})
  file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/${qml} head LIMIT_COUNT 3)
  if(head MATCHES "pragma Singleton")
    set_source_files_properties(${qml} PROPERTIES QT_QML_SINGLETON_TYPE TRUE)
  endif()
endforeach()

qt_add_library(kelpbox_ui STATIC)
qt_add_qml_module(kelpbox_ui
  URI Kelpbox
  OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/Kelpbox
  VERSION 1.0
  QML_FILES ${KELPBOX_UI_QML}
  SOURCES ${KELPBOX_UI_SOURCES})
set(ui_root ${CMAKE_BINARY_DIR}/include/kelpbox_ui)
file(MAKE_DIRECTORY ${ui_root})
foreach(folder core features)
  file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${ui_root}/${folder} SYMBOLIC)
endforeach()
target_include_directories(kelpbox_ui PUBLIC ${ui_root})
# The generated type registrations include each header by its bare name.
set(ui_header_dirs)
foreach(header ${KELPBOX_UI_SOURCES})
  if(header MATCHES "\\.h$")
    get_filename_component(dir ${header} DIRECTORY)
    list(APPEND ui_header_dirs ${dir})
  endif()
endforeach()
list(REMOVE_DUPLICATES ui_header_dirs)
target_include_directories(kelpbox_ui PRIVATE ${ui_header_dirs})
find_package(PNG REQUIRED)
# Drive pictures shrink while they decode through libpng. The viewers search PDFs through QtPdf; QtQuick.Pdf and QtMultimedia's QML
# modules are imported at run time (Qt6::PdfQuick's imported target names a
# private include folder this Qt does not install).
target_link_libraries(kelpbox_ui PUBLIC kelpbox_state Qt6::Quick Qt6::QuickControls2 Qt6::Qml QCoro6::Qml
  PRIVATE Qt6::Pdf Qt6::Multimedia PNG::PNG PkgConfig::QRENCODE kelpbox_warnings)
# The QML compiler writes a C++ file for every QML file, small beside the Qt
# headers it includes and each in a namespace of its own: they compile twenty
# to a file, which takes a tenth of the time of one by one.
set_target_properties(kelpbox_ui PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
set(index 0)
foreach(qml ${KELPBOX_UI_QML})
  string(REGEX REPLACE "\\.qml$" "_qml.cpp" generated ${qml})
  math(EXPR group "${index} / 20")
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/.rcc/qmlcache/kelpbox_ui_${generated}
    PROPERTIES UNITY_GROUP qmlcache_${group})
  math(EXPR index "${index} + 1")
endforeach()
# The hand-written sources share their Qt Quick and state headers: eight to a unit.
set(index 0)
foreach(source ${KELPBOX_UI_SOURCES})
  if(source MATCHES "\\.cpp$")
    math(EXPR group "${index} / 8")
    set_source_files_properties(${source} PROPERTIES UNITY_GROUP ui_${group})
    math(EXPR index "${index} + 1")
  endif()
endforeach()

# The typeface and the icon font ship inside the program (Debian: fonts-manrope,
# fonts-material-design-icons-iconfont).
set(KELPBOX_FONTS
  /usr/share/fonts/truetype/manrope/Manrope-Regular.ttf
  /usr/share/fonts/truetype/manrope/Manrope-Medium.ttf
  /usr/share/fonts/truetype/manrope/Manrope-SemiBold.ttf
  /usr/share/fonts/truetype/manrope/Manrope-Bold.ttf
  /usr/share/fonts/truetype/manrope/Manrope-ExtraBold.ttf
  /usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf)
set(font_files)
foreach(font ${KELPBOX_FONTS})
  if(EXISTS ${font})
    get_filename_component(name ${font} NAME)
    set_source_files_properties(${font} PROPERTIES QT_RESOURCE_ALIAS ${name})
    list(APPEND font_files ${font})
  else()
    message(WARNING "Font ${font} is missing: install the packages of scripts/packages.txt")
  endif()
endforeach()
qt_add_resources(kelpbox_ui kelpbox_fonts PREFIX /Kelpbox/fonts FILES ${font_files})

# The About page's version line and contact entries. The contacts are
# placeholders until a build names its own.
set(KELPBOX_ABOUT_VERSION "${PROJECT_VERSION}" CACHE STRING "Version shown on the About page; empty hides it")
set(KELPBOX_BUILD_NUMBER "1" CACHE STRING "Build number shown after the version")
set(KELPBOX_CONTACT_TELEGRAM_SHOWN "@your_support_handle" CACHE STRING "About page: Telegram handle")
set(KELPBOX_CONTACT_TELEGRAM_LINK "https://t.me/your_support_handle" CACHE STRING "About page: Telegram link")
set(KELPBOX_CONTACT_PHONE_SHOWN "+1 555 0100" CACHE STRING "About page: phone number")
set(KELPBOX_CONTACT_PHONE_LINK "tel:+15550100" CACHE STRING "About page: phone link")
set(KELPBOX_CONTACT_WEBSITE_SHOWN "example.org" CACHE STRING "About page: web address")
set(KELPBOX_CONTACT_WEBSITE_LINK "https://example.org" CACHE STRING "About page: web link")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/features/settings/about_build.h.in
  ${CMAKE_BINARY_DIR}/include/kelpbox_ui_build/about_build.h @ONLY)
target_include_directories(kelpbox_ui PRIVATE ${CMAKE_BINARY_DIR}/include/kelpbox_ui_build)
