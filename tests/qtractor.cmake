# Qtractor, a CLAP host no one here wrote: its scanner lists Orbasil.clap,
# and a headless session processes a sine through it at a stored setting.
# Skipped, not passed, without qtractor and jackd (scripts/install-deps.sh
# --ci installs both), and when cross-compiling (Qtractor is the build
# machine's).
if(NOT CMAKE_CROSSCOMPILING)
  add_library(qtractor_seq_stub MODULE qtractor/seq_stub.cpp)
  set_target_properties(qtractor_seq_stub PROPERTIES PREFIX "" OUTPUT_NAME qtractor_seq_stub)
  add_executable(qtractor_probe qtractor/qtractor_probe.cpp)
  target_link_libraries(qtractor_probe PRIVATE orbasil_face ${CMAKE_DL_LIBS} pthread)
  add_test(NAME qtractor_clap
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/qtractor/qtractor-session.sh $<TARGET_FILE:orbasil_clap>
                   $<TARGET_FILE:qtractor_probe> $<TARGET_FILE:qtractor_seq_stub>
                   ${CMAKE_CURRENT_SOURCE_DIR}/qtractor/session.qtr.in)
  # Real time on a dummy JACK server of its own: about ten seconds.
  set_tests_properties(qtractor_clap PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240 LABELS host RUN_SERIAL TRUE)
endif()
