# Ardour's VST 2 scanner as a third-party host: it must load the built
# plug-in and see two inputs, two outputs, replacing processing, no editor
# and the unique ID. Skipped, not passed, on machines without Ardour.
# A cross build's plug-ins are for another processor than the installed Ardour.
if(CMAKE_CROSSCOMPILING)
  return()
endif()
add_test(NAME ardour_vst2_scan
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ardour-scan.sh $<TARGET_FILE:Orbasil>)
set_tests_properties(ardour_vst2_scan PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
