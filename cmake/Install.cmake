# `cmake --install` (and `make install PREFIX=...`): the programs into
# PREFIX/bin, everything they read at run time and everything a player reads
# into PREFIX/share/robot-combat with the source tree's layout (so the
# samples' jsconfig.json finds ../types and ../lib as it does in the source
# tree), the man pages into PREFIX/share/man/man1.
install(TARGETS robot RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET arena)
  install(TARGETS arena RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET ladder)
  install(TARGETS ladder RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${ROBOT_MAN_DIR}/ladder.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES docs/ladder.md DESTINATION ${ROBOT_INSTALL_DATADIR}/docs)
endif()

install(FILES lib/librobot.js DESTINATION ${ROBOT_INSTALL_DATADIR}/lib)
install(DIRECTORY web/ DESTINATION ${ROBOT_INSTALL_DATADIR}/web)
install(DIRECTORY examples/ DESTINATION ${ROBOT_INSTALL_DATADIR}/examples
        FILES_MATCHING PATTERN "*.js" PATTERN "*.json")
install(FILES types/robot.d.ts DESTINATION ${ROBOT_INSTALL_DATADIR}/types)
# The guide, every document it links to (the README sits above docs/, as in
# the source tree) and the first script it names; tests/install checks that
# each installed document's links reach installed files.
install(DIRECTORY docs/ DESTINATION ${ROBOT_INSTALL_DATADIR}/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.js" PATTERN "man" EXCLUDE)
install(FILES README.md DESTINATION ${ROBOT_INSTALL_DATADIR})
# Where Debian looks for a package's copyright.
install(FILES cmake/debian/copyright
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ROBOT_PACKAGE_NAME})

install(FILES ${ROBOT_MAN_DIR}/robot.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET arena)
  install(FILES ${ROBOT_MAN_DIR}/arena.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
