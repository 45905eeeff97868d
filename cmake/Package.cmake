# `make package` (the CPack "package" target) turns the installation of
# cmake/Install.cmake into tovilane_<version>_<arch>.deb for the prefix
# /usr. The package carries no system settings file: an installed program
# finds /usr/share/tovilane from where it runs, and /etc/xdg stays the
# administrator's. Its library dependencies come from dpkg-shlibdeps.
set(TOVI_PACKAGE_MAINTAINER "Tovilane Viewer developers <tovilane@orvel.example.org>"
    CACHE STRING "Maintainer field of the Debian package")

# The documentation files Debian asks of every package, and the man pages,
# compressed as its policy wants them (gzip -9n, so the bytes do not change
# from one build to the next).
set(tovi_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tovilane)
configure_file(${PROJECT_SOURCE_DIR}/cmake/package/changelog.in
               ${CMAKE_BINARY_DIR}/package/changelog @ONLY)
install(CODE "set(tovi_package_stage \"${CMAKE_BINARY_DIR}/package\")
set(tovi_man_source \"${PROJECT_SOURCE_DIR}/docs/man\")
set(tovi_doc_dir \"${tovi_doc_dir}\")
set(tovi_man_dir \"${CMAKE_INSTALL_MANDIR}/man1\")")
install(CODE [[
  find_program(tovi_gzip gzip REQUIRED)
  function(tovi_install_gzipped source destination)
    get_filename_component(name "${source}" NAME)
    execute_process(COMMAND "${tovi_gzip}" -9nc "${source}"
                    OUTPUT_FILE "${tovi_package_stage}/${name}.gz" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip could not compress ${source}")
    endif()
    file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${destination}" TYPE FILE
         FILES "${tovi_package_stage}/${name}.gz")
  endfunction()
  tovi_install_gzipped("${tovi_package_stage}/changelog" "${tovi_doc_dir}")
  foreach(page tovilane.1 tovilane-viewer.1)
    tovi_install_gzipped("${tovi_man_source}/${page}" "${tovi_man_dir}")
  endforeach()
]])
install(FILES ${PROJECT_SOURCE_DIR}/cmake/package/copyright DESTINATION ${tovi_doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovilane)
set(CPACK_PACKAGE_VENDOR ORVEL)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TOVI_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop player for .enka song files")
set(CPACK_PACKAGE_DESCRIPTION
    "Tovilane Viewer plays .enka song files: it sings the lyrics with its own\n\
concatenative voice engine, plays the generated accompaniment through\n\
FluidSynth in step with the voice, and wipes the lyric as it is sung.\n\
Opening a song verifies it and blanks the sender's personal data in it.\n\
.\n\
The package holds the viewer, the tovilane command (print, compose, export\n\
and render songs without a display) and the data kit they play from.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The lyrics are drawn in a Mincho face.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-mincho | fonts-noto-cjk")
# Everything but the "settings" component of cmake/Install.cmake.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
include(CPack)
