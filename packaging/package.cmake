# The Debian package: `cpack -G DEB` in the build directory makes
# quartzlens_<version>_amd64.deb with the install layout under /opt/quartzLens,
# a system user made by its maintainer scripts and the systemd unit.

# Package-only files, left out of `cmake --install`: a plain install never writes
# to the system's unit directory, nor over a config.ini someone already edited.
# The settings live where an administrator looks, /etc/quartzlens/config.ini (the
# conffile); bin/config.ini, where the program looks, is a link to it.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/config.ini DESTINATION /etc/quartzlens COMPONENT service EXCLUDE_FROM_ALL)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/package-link)
file(CREATE_LINK /etc/quartzlens/config.ini ${CMAKE_BINARY_DIR}/package-link/config.ini SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/package-link/config.ini DESTINATION bin COMPONENT service EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quartzlens.service DESTINATION /lib/systemd/system
        COMPONENT service EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quartzlens)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-hosted search service for a library of image files")
set(CPACK_PACKAGE_CONTACT "quartzLens maintainers <root@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /opt/quartzLens)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};quartzLens;Unspecified;/"
                                 "${CMAKE_BINARY_DIR};quartzLens;service;/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside the libraries dpkg-shlibdeps finds: the commands that free the port at
# start-up, and adduser for the maintainer scripts.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "lsof, procps, adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_LIST_DIR}/conffiles ${CMAKE_CURRENT_LIST_DIR}/preinst ${CMAKE_CURRENT_LIST_DIR}/postinst
    ${CMAKE_CURRENT_LIST_DIR}/prerm ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
