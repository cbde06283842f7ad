# The LV2 bundle: its description checked by the format's own validator, a
# lilv host comparing its renders with the VST plug-in's, lilv's lv2apply,
# and its exported symbols.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LILV QUIET IMPORTED_TARGET lilv-0)
endif()
if(LILV_FOUND)
  orbasil_test(lv2_host_test)
  target_link_libraries(lv2_host_test PRIVATE PkgConfig::LILV)
  target_compile_definitions(lv2_host_test PRIVATE ORBASIL_LV2_PATH="${ORBASIL_LV2_PATH}")
  add_dependencies(lv2_host_test orbasil_lv2)
else()
  message(STATUS "lilv not found (Debian: liblilv-dev): the LV2 host test is not built")
endif()

# The LV2 binary's exports are read by the same test binary as the VST's.
target_compile_definitions(exports_test PRIVATE ORBASIL_LV2_BINARY="$<TARGET_FILE:orbasil_lv2>")
add_dependencies(exports_test orbasil_lv2)

add_test(NAME lv2_validate
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/lv2-validate.sh ${ORBASIL_LV2_BUNDLE})
set_tests_properties(lv2_validate PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)

if(TARGET orbasil-render AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME lv2apply_render
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/lv2-apply.sh $<TARGET_FILE:orbasil-render> ${ORBASIL_LV2_PATH}
                   $<TARGET_FILE:Orbasil>)
  set_tests_properties(lv2apply_render PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()

# lv2apply renders the x86-64 bits at a table of settings: the installed one
# natively, Debian's arm64 one under the emulator in an aarch64 cross build
# (fetched into the build tree on first run; skipped when it cannot be).
if(TARGET orbasil-render)
  set(orbasil_lv2apply_args $<TARGET_FILE:orbasil-render> ${ORBASIL_LV2_PATH}
      ${CMAKE_CURRENT_SOURCE_DIR}/data/lv2apply-renders.txt)
  if(CMAKE_CROSSCOMPILING AND ORBASIL_AARCH64)
    list(APPEND orbasil_lv2apply_args ${PROJECT_BINARY_DIR}/lv2apply-arm64)
  endif()
  add_test(NAME lv2apply_same_bits COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/lv2apply-same-bits.sh ${orbasil_lv2apply_args})
  set_tests_properties(lv2apply_same_bits PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400
    ENVIRONMENT "ORBASIL_EMULATOR=${ORBASIL_EMULATOR}")
endif()

# The Debian package from this build tree (not under sanitizers: it would
# carry instrumented binaries).
if(NOT ORBASIL_SANITIZE AND TARGET orbasil-render)
  add_test(NAME debian_package
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/package.sh ${PROJECT_BINARY_DIR} $<TARGET_FILE:vst-probe> ${ORBASIL_VST3_ARCH})
  set_tests_properties(debian_package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300
    ENVIRONMENT "ORBASIL_EMULATOR=${ORBASIL_EMULATOR};ORBASIL_NM=${CMAKE_NM}")
endif()

# Ardour 7 loads the bundle in a headless session and processes audio
# through it. Skipped, not passed, on machines without Ardour; not built in
# a cross build (the installed Ardour is the build machine's).
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME ardour_lv2_session COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/ardour-lv2.sh ${ORBASIL_LV2_PATH})
  set_tests_properties(ardour_lv2_session PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)
endif()
