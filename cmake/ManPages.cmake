# Man pages for robot and arena, made by help2man from each program's own
# --help at build time, so a page always lists the options the program has.
# The extra sections (what the programs read, where) come from docs/man/*.h2m.
find_program(HELP2MAN_EXECUTABLE help2man REQUIRED)
find_program(GZIP_EXECUTABLE gzip REQUIRED)

set(ROBOT_MAN_DIR ${CMAKE_BINARY_DIR}/man)

# robot_man_page(TARGET SUMMARY): build/man/TARGET.1 and its gzip copy.
function(robot_man_page target summary)
  set(page ${ROBOT_MAN_DIR}/${target}.1)
  set(include_file ${CMAKE_SOURCE_DIR}/docs/man/${target}.h2m)
  # help2man runs the program by its bare name, found on PATH, so the page
  # shows "robot", not the build folder's path.
  add_custom_command(
    OUTPUT ${page} ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ROBOT_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -E env "PATH=$<TARGET_FILE_DIR:${target}>:$ENV{PATH}"
            ASAN_OPTIONS=detect_leaks=0
            ${HELP2MAN_EXECUTABLE} --no-info --no-discard-stderr
            --version-string=${PROJECT_VERSION} --name=${summary}
            --include=${include_file} --output=${page} ${target}
    COMMAND ${GZIP_EXECUTABLE} -9nf -k ${page}
    DEPENDS ${target} ${include_file}
    COMMENT "Writing the man page of ${target}"
    VERBATIM)
  add_custom_target(${target}_man_page ALL DEPENDS ${page} ${page}.gz)
endfunction()

robot_man_page(robot "run a robot-combat script against an arena")
if(TARGET arena)
  robot_man_page(arena "practice arena, match runner and viewer for robot-combat scripts")
endif()
if(TARGET ladder)
  robot_man_page(ladder "standing ladder of robot-combat scripts: server, submissions, workers")
endif()
