# Pages per second of the simulated scanner through libsane (what SDK and
# scan-worker runs against it wait for).
if(TARGET sanesim_client)
  pkg_check_modules(BENCH_SANE REQUIRED IMPORTED_TARGET sane-backends)
  add_executable(bench_sanesim ${CMAKE_CURRENT_LIST_DIR}/bench_sanesim.cpp)
  target_link_libraries(bench_sanesim PRIVATE sanesim_client PkgConfig::BENCH_SANE benchmark::benchmark)
  target_compile_definitions(bench_sanesim PRIVATE
    SANESIM_DIR="${QVX_STAGE_LIB}/sanesim"
    SANESIM_SCENARIOS="${CMAKE_SOURCE_DIR}/platform/sanesim/scenarios")
  add_dependencies(bench_sanesim sanesim)
  set_target_properties(bench_sanesim PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
