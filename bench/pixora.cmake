# libpixora on an A4 300-dpi colour page: resize, grey and Lab conversion,
# rotation and blending, each beside Leptonica.
if(TARGET pixora)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_pixora ${CMAKE_CURRENT_LIST_DIR}/bench_pixora.cpp)
  target_link_libraries(bench_pixora PRIVATE pixora benchmark::benchmark PkgConfig::LEPT)
  set_target_properties(bench_pixora PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
    BUILD_RPATH "${QVX_STAGE_LIB}")
endif()
