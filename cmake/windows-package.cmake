# The Windows installer: the program, the help file, Qt's libraries and the
# plugins the program loads, and the compiler's runtime libraries, in one
# folder under Program Files; a Start menu entry that starts the program in
# Documents\Veltris; an uninstaller registered with Windows. Both show the
# program's icon and name in their pages' header and branding line, and the
# installer a licence page: the program's licence and the notices and
# licences of the libraries it ships (LICENCE.txt, installed beside them).

# Qt's prefix from its package folder (<prefix>/lib/cmake/Qt6).
get_filename_component(VELTRIS_QT_PREFIX "${Qt6_DIR}/../../.." ABSOLUTE)
foreach(lib Core Gui Widgets)
  install(FILES ${VELTRIS_QT_PREFIX}/bin/Qt6${lib}.dll DESTINATION .)
endforeach()
# Print... of the report (Windows' printers are found by the library itself).
# The program links it wherever the Qt it was built with has it (ui/).
if(EXISTS ${VELTRIS_QT_PREFIX}/bin/Qt6PrintSupport.dll)
  install(FILES ${VELTRIS_QT_PREFIX}/bin/Qt6PrintSupport.dll DESTINATION .)
endif()
install(FILES ${VELTRIS_QT_PREFIX}/plugins/platforms/qwindows.dll DESTINATION platforms)
install(FILES ${VELTRIS_QT_PREFIX}/plugins/imageformats/qico.dll DESTINATION imageformats OPTIONAL)
install(FILES ${VELTRIS_QT_PREFIX}/plugins/styles/qwindowsvistastyle.dll DESTINATION styles OPTIONAL)
# The compiler's runtime, where the compiler itself finds it.
set(VELTRIS_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${found}" OR NOT EXISTS "${found}")
    message(FATAL_ERROR "the compiler's runtime library ${dll} was not found")
  endif()
  list(APPEND VELTRIS_RUNTIME_DLLS ${found})
endforeach()
install(FILES ${VELTRIS_RUNTIME_DLLS} DESTINATION .)
install(FILES assets/veltris.hlp DESTINATION .)

# The licence page's text: the program's licence and the libraries' notices
# (assets/windows/notices.txt), then the licences Qt and the compiler's
# runtime come under, as Debian keeps their texts. CR LF, as Windows' text.
set(VELTRIS_LICENCE_FILE ${CMAKE_BINARY_DIR}/LICENCE.txt)
file(READ ${PROJECT_SOURCE_DIR}/assets/windows/notices.txt VELTRIS_LICENCE_TEXT)
foreach(licence LGPL-3 GPL-3)
  set(text_file /usr/share/common-licenses/${licence})
  if(NOT EXISTS ${text_file})
    message(FATAL_ERROR "the licence text ${text_file} was not found")
  endif()
  file(READ ${text_file} text)
  string(APPEND VELTRIS_LICENCE_TEXT "\n\n${text}")
endforeach()
string(REPLACE "\r\n" "\n" VELTRIS_LICENCE_TEXT "${VELTRIS_LICENCE_TEXT}")
string(REPLACE "\n" "\r\n" VELTRIS_LICENCE_TEXT "${VELTRIS_LICENCE_TEXT}")
file(WRITE ${VELTRIS_LICENCE_FILE} "${VELTRIS_LICENCE_TEXT}")
install(FILES ${VELTRIS_LICENCE_FILE} DESTINATION .)

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME Veltris)
set(CPACK_PACKAGE_VENDOR "Veltris team")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "show what an electronic weighing scale sends over RS-232")
set(CPACK_PACKAGE_FILE_NAME "Veltris-${PROJECT_VERSION}-win64-setup")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Veltris)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY Veltris)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_DISPLAY_NAME Veltris)
set(CPACK_NSIS_PACKAGE_NAME Veltris)
set(CPACK_NSIS_MUI_ICON ${VELTRIS_ARTWORK_DIR}/veltris.ico)
set(CPACK_NSIS_MUI_UNIICON ${VELTRIS_ARTWORK_DIR}/veltris.ico)
set(CPACK_NSIS_MUI_HEADERIMAGE ${VELTRIS_INSTALLER_HEADER})
set(CPACK_NSIS_MUI_WELCOMEFINISHPAGE_BITMAP ${VELTRIS_INSTALLER_SIDE})
set(CPACK_NSIS_MUI_UNWELCOMEFINISHPAGE_BITMAP ${VELTRIS_INSTALLER_SIDE})
# The branding line under the pages: the program, not the packager. (Not
# through CPACK_NSIS_BRANDING_TEXT: CPack adds a /TRIM option to it that the
# packager refuses when it runs on Linux.)
set(CPACK_NSIS_DEFINES "BrandingText \\\"Veltris ${PROJECT_VERSION}\\\"")
set(CPACK_RESOURCE_FILE_LICENSE ${VELTRIS_LICENCE_FILE})
set(CPACK_NSIS_INSTALLED_ICON_NAME veltris.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_MODIFY_PATH OFF)
# The Start menu entry starts the program in its own folder of the user's
# documents (--desktop), made with the default settings at the first start.
set(CPACK_NSIS_CREATE_ICONS_EXTRA
  "CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Veltris.lnk' '$INSTDIR\\\\veltris.exe' '--desktop' '$INSTDIR\\\\veltris.exe' 0")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\Veltris.lnk'")
# CPack's own call makes a 32-bit installer, which a 64-bit system without
# its 32-bit part (64-bit Wine among them) cannot start.
set(CPACK_NSIS_EXECUTABLE ${PROJECT_SOURCE_DIR}/cmake/makensis-win64.sh)
include(CPack)
