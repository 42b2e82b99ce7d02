# The Debian package (`make package`, or cpack in the build folder): what
# `cmake --install` puts under /usr, with the runtime dependencies read off
# the binaries by dpkg-shlibdeps (the engine's libmozjs-102-0, the C and C++
# runtimes).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${ROBOT_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "robot-combat developers")
set(CPACK_PACKAGE_CONTACT "robot-combat developers <maintainers@robot-combat.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "JavaScript robot-combat client and practice arena")
# Debian wants the long description in lines of under 80 characters.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "robot runs robot-combat scripts written in JavaScript on an embedded\n"
  "SpiderMonkey 102 engine; arena is the practice arena: simulation server,\n"
  "match runner, browser viewer, recorder and replayer. The sample robots,\n"
  "the scripting guide and TypeScript declarations are in\n"
  "/usr/share/robot-combat.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
