# The VST3 bundle: a host of the tests' own comparing its renders with the
# VST 2.4 plug-in's, its exported symbols, and Ardour 7 as a real host (its
# VST3 scanner, then a headless session beside the VST 2.4 face).
orbasil_test(vst3_host_test)
target_include_directories(vst3_host_test PRIVATE ${PROJECT_SOURCE_DIR}/vst3)
target_compile_definitions(vst3_host_test PRIVATE ORBASIL_VST3_BINARY="$<TARGET_FILE:orbasil_vst3>")
add_dependencies(vst3_host_test orbasil_vst3)

target_compile_definitions(exports_test PRIVATE ORBASIL_VST3_BINARY="$<TARGET_FILE:orbasil_vst3>")
add_dependencies(exports_test orbasil_vst3)
