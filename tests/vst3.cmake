# The VST3 bundle: a host of the tests' own comparing its renders with the
# VST 2.4 plug-in's, its exported symbols, and Ardour 7 as a real host (its
# VST3 scanner, then a headless session beside the VST 2.4 face).
orbasil_test(vst3_host_test)
target_include_directories(vst3_host_test PRIVATE ${PROJECT_SOURCE_DIR}/vst3)
target_compile_definitions(vst3_host_test PRIVATE ORBASIL_VST3_BINARY="$<TARGET_FILE:orbasil_vst3>")
add_dependencies(vst3_host_test orbasil_vst3)

target_compile_definitions(exports_test PRIVATE ORBASIL_VST3_BINARY="$<TARGET_FILE:orbasil_vst3>")
add_dependencies(exports_test orbasil_vst3)

# Ardour 7 as a real host: its VST3 scanner's verdict, then a headless
# session beside the VST 2.4 face. Skipped, not passed, without Ardour.
add_test(NAME ardour_vst3_scan COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ardour-vst3.sh scan ${ORBASIL_VST3_BUNDLE})
set_tests_properties(ardour_vst3_scan PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
add_test(NAME ardour_vst3_session
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ardour-vst3.sh session ${ORBASIL_VST3_BUNDLE} $<TARGET_FILE:Orbasil>)
set_tests_properties(ardour_vst3_session PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
