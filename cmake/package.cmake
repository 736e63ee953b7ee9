# The Debian package (scripts/package): install rules for the package's layout and the CPack DEB settings.
# The binary, the manual page and the documentation go under the packaging prefix /usr; the configuration
# and the systemd units go to their fixed places in the system.
set(VCHARVEST_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/packaging)

pkg_get_variable(VCHARVEST_SYSTEMD_UNIT_DIR systemd systemdsystemunitdir)
if(NOT VCHARVEST_SYSTEMD_UNIT_DIR)
  set(VCHARVEST_SYSTEMD_UNIT_DIR /lib/systemd/system)
endif()

# Debian wants the manual page and the changelog compressed, reproducibly (no name or time in the header).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(package_gz_files)
foreach(file vcharvest.1 changelog)
  set(gz ${PROJECT_BINARY_DIR}/packaging/${file}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND sh -c "${GZIP_PROGRAM} -9nc '${VCHARVEST_PACKAGE_DIR}/${file}' > '${gz}'"
    DEPENDS ${VCHARVEST_PACKAGE_DIR}/${file}
    VERBATIM)
  list(APPEND package_gz_files ${gz})
endforeach()
add_custom_target(vcharvest_package_files ALL DEPENDS ${package_gz_files})

set(doc_dir share/doc/vcharvest)
install(FILES ${PROJECT_BINARY_DIR}/packaging/vcharvest.1.gz DESTINATION share/man/man1)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${VCHARVEST_PACKAGE_DIR}/copyright DESTINATION ${doc_dir})
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc_dir})
install(FILES ${PROJECT_SOURCE_DIR}/examples/vcharvest.json DESTINATION ${doc_dir}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/contrib/grafana/vcharvest-dashboard.json DESTINATION ${doc_dir}/grafana)
install(FILES ${VCHARVEST_PACKAGE_DIR}/vcharvest.service ${VCHARVEST_PACKAGE_DIR}/vcharvest.timer
        DESTINATION ${VCHARVEST_SYSTEMD_UNIT_DIR})
# It will hold passwords: root alone reads it, and systemd hands the service a copy (LoadCredential=).
install(FILES ${PROJECT_SOURCE_DIR}/examples/vcharvest.json DESTINATION /etc/vcharvest
        PERMISSIONS OWNER_READ OWNER_WRITE)
install(FILES ${VCHARVEST_PACKAGE_DIR}/lintian-overrides DESTINATION share/lintian/overrides RENAME vcharvest)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vcharvest)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "vcharvest maintainers <maintainers@vcharvest.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copies vCenter performance statistics into InfluxDB")
# CPack puts the summary in front as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "vcharvest reads the performance counters of the virtual machines and ESX hosts\n\
of VMware vCenter servers over the vSphere Web Services API and writes them,\n\
tagged with their cluster, resource pool, host and datastore, to an InfluxDB\n\
database. One start is one collection pass; the systemd timer shipped with the\n\
package runs one every minute as an unprivileged system user.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the maintainer scripts run, beside the libraries dpkg-shlibdeps finds.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${VCHARVEST_PACKAGE_DIR}/conffiles ${VCHARVEST_PACKAGE_DIR}/postinst ${VCHARVEST_PACKAGE_DIR}/prerm
    ${VCHARVEST_PACKAGE_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
