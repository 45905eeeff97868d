# `cmake --install <build> [--prefix P]` lays out a working installation:
#   P/bin/tovilane (and tovilane-viewer once it is built)
#   P/share/tovilane/data/...            the built data kit
#   P/share/locale/*/LC_MESSAGES         the viewer's catalogues
#   <sysconf>/xdg/ORVEL/TovilaneViewer.conf with InstalledPath=P/share/tovilane
#   P/share/applications, P/share/mime/packages, P/share/icons/hicolor,
#   P/share/metainfo, P/share/bash-completion, P/share/man/man1, P/share/doc
# <sysconf> is /etc for the prefix /usr (where XDG_CONFIG_DIRS looks by
# default) and P/etc for every other prefix, whose users point
# XDG_CONFIG_DIRS at P/etc/xdg. The prefix is read when installing, so
# `--prefix` and DESTDIR both work on an already configured build.
include(GNUInstallDirs)

# Folders made by the installation are 0755 whatever the umask.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(TOVI_INSTALL_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/tovilane)

# A build whose data kit is missing would install a tree that cannot play
# anything; refuse it before anything is copied.
install(CODE "set(tovi_data_dir \"${TOVI_DATA_DIR}\")
set(tovi_conf_stage \"${CMAKE_BINARY_DIR}/install-stage/TovilaneViewer.conf\")
set(tovi_share_subdir \"${TOVI_INSTALL_SHARE_DIR}\")
set(tovi_datadir \"${CMAKE_INSTALL_DATADIR}\")")
install(CODE [[
  foreach(needed music dls dic sample/tovilane.enka)
    if(NOT EXISTS "${tovi_data_dir}/${needed}")
      message(FATAL_ERROR
        "the data kit is not built (${tovi_data_dir}/${needed} is missing): build first")
    endif()
  endforeach()
]])

foreach(program tovilane tovilane-viewer)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(DIRECTORY ${TOVI_DATA_DIR}/ DESTINATION ${TOVI_INSTALL_SHARE_DIR}/data)

# The viewer's interface catalogues, in the system's locale folder.
if(TARGET tovilane-viewer)
  foreach(language ${TOVI_UI_LANGUAGES})
    install(FILES ${CMAKE_BINARY_DIR}/locale/${language}/LC_MESSAGES/tovilane-viewer.mo
            DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${language}/LC_MESSAGES)
  endforeach()
endif()

# The system settings file names the final location (without DESTDIR), so a
# staged tree works once it is moved into place. It is a component of its
# own, which the Debian package leaves out (see cmake/Package.cmake).
install(CODE "set(tovi_conf_stage \"${CMAKE_BINARY_DIR}/install-stage/TovilaneViewer.conf\")
set(tovi_share_subdir \"${TOVI_INSTALL_SHARE_DIR}\")" COMPONENT settings)
install(CODE [[
  string(REGEX REPLACE "(.)/+$" "\\1" tovi_prefix "${CMAKE_INSTALL_PREFIX}")
  if(tovi_prefix STREQUAL "/usr")
    set(tovi_xdg_dir "/etc/xdg/ORVEL")
  else()
    set(tovi_xdg_dir "${tovi_prefix}/etc/xdg/ORVEL")
  endif()
  file(WRITE "${tovi_conf_stage}"
    "# System settings of the installed Tovilane Viewer, written by cmake --install.\n"
    "[TovilaneViewer]\n"
    "InstalledPath=${tovi_prefix}/${tovi_share_subdir}\n")
  file(INSTALL DESTINATION "${tovi_xdg_dir}" TYPE FILE FILES "${tovi_conf_stage}")
]] COMPONENT settings)

# Desktop entry, MIME type and icons.
add_subdirectory(${PROJECT_SOURCE_DIR}/desktop ${CMAKE_BINARY_DIR}/desktop)

# Into a live tree (no DESTDIR) the desktop's caches are refreshed so that
# the type and the icon are seen at once; packagers' staged trees leave that
# to the package's own triggers.
install(CODE [[
  if("$ENV{DESTDIR}" STREQUAL "")
    set(tovi_share "${CMAKE_INSTALL_PREFIX}/${tovi_datadir}")
    find_program(tovi_update_mime update-mime-database)
    if(tovi_update_mime)
      execute_process(COMMAND "${tovi_update_mime}" "${tovi_share}/mime")
    endif()
    find_program(tovi_update_desktop update-desktop-database)
    if(tovi_update_desktop)
      execute_process(COMMAND "${tovi_update_desktop}" -q "${tovi_share}/applications")
    endif()
    find_program(tovi_update_icons gtk-update-icon-cache)
    if(tovi_update_icons)
      execute_process(COMMAND "${tovi_update_icons}" -q -t -f "${tovi_share}/icons/hicolor")
    endif()
  endif()
]])

include(${PROJECT_SOURCE_DIR}/cmake/Package.cmake)
