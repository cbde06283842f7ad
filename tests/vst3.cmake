# The VST3 bundle: a host of the tests' own comparing its renders with the
# VST 2.4 plug-in's, its exported symbols, and Ardour 7 as a real host (its
# VST3 scanner, then a headless session beside the VST 2.4 face).
orbasil_test(vst3_host_test)
target_include_directories(vst3_host_test PRIVATE ${PROJECT_SOURCE_DIR}/vst3)
target_compile_definitions(vst3_host_test PRIVATE ORBASIL_VST3_BINARY="$<TARGET_FILE:orbasil_vst3>")
add_dependencies(vst3_host_test orbasil_vst3)
# The same suite with the face's classes linked in instead of loaded.
if(TARGET vst3_host_test)
  add_executable(vst3_face_test vst3_host_test.cpp)
  target_link_libraries(vst3_face_test PRIVATE orbasil_vst3_face GTest::gtest GTest::gtest_main ${CMAKE_DL_LIBS} pthread)
  target_include_directories(vst3_face_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(vst3_face_test PRIVATE ORBASIL_VST3_LINKED=1
    ORBASIL_PLUGIN_PATH="$<TARGET_FILE:Orbasil>" ORBASIL_VST3_BINARY="$<TARGET_FILE:orbasil_vst3>")
  add_dependencies(vst3_face_test Orbasil)
  set_target_properties(vst3_face_test PROPERTIES ENABLE_EXPORTS ON)
  gtest_discover_tests(vst3_face_test TEST_PREFIX linked. DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()

target_compile_definitions(exports_test PRIVATE ORBASIL_VST3_BINARY="$<TARGET_FILE:orbasil_vst3>")
add_dependencies(exports_test orbasil_vst3)

# Ardour 7 as a real host: its VST3 scanner's verdict, then a headless
# session beside the VST 2.4 face. Skipped, not passed, without Ardour.
# Ardour here is an amd64 program: a cross build's bundle is not for it.
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME ardour_vst3_scan COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ardour-vst3.sh scan ${ORBASIL_VST3_BUNDLE})
  set_tests_properties(ardour_vst3_scan PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
  add_test(NAME ardour_vst3_session
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ardour-vst3.sh session ${ORBASIL_VST3_BUNDLE} $<TARGET_FILE:Orbasil>)
  set_tests_properties(ardour_vst3_session PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
endif()
