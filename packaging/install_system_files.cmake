# Run at installation: the units and the login shells' snippet, where the
# system looks for them whatever prefix the installation chose (known only
# now): /etc for the /usr prefix, as GNUInstallDirs chooses it, under the
# prefix otherwise, so that an installation into a scratch prefix never
# writes the system's /etc.
cmake_path(SET prefix NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/$" "\\1" prefix "${prefix}")
if(prefix STREQUAL "/usr")
  set(etc /etc)
else()
  set(etc ${prefix}/etc)
endif()
# file(INSTALL) puts DESTDIR before its destination itself.
file(INSTALL DESTINATION "${etc}/profile.d" TYPE FILE
  FILES "${ZANTPROXY_PACKAGING_DIR}/profile.d-zantproxy.sh" RENAME zantproxy.sh)
# The package's own, so that the export service, which may write nothing
# else of /etc, finds it.
file(MAKE_DIRECTORY "$ENV{DESTDIR}${etc}/zantproxy")
set(units "${prefix}/lib/systemd/system")
file(INSTALL DESTINATION "${units}" TYPE FILE
  FILES "${ZANTPROXY_PACKAGING_DIR}/systemd/zantproxy-export.path"
        "${ZANTPROXY_PACKAGING_DIR}/systemd/zantproxy-restart@.path"
        "${ZANTPROXY_PACKAGING_DIR}/systemd/zantproxy-restart@.service")
file(READ "${ZANTPROXY_PACKAGING_DIR}/systemd/zantproxy-export.service.in" unit)
string(REPLACE "@tool@" "${prefix}/${ZANTPROXY_BINDIR}/zantproxy" unit "${unit}")
message(STATUS "Installing: $ENV{DESTDIR}${units}/zantproxy-export.service")
file(WRITE "$ENV{DESTDIR}${units}/zantproxy-export.service" "${unit}")
