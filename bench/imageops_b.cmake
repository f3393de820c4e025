# Joining, pasting, watermarks and line segments of A4 300-dpi pages, each
# beside its Leptonica anchor; the library's heap peak per call is counted
# by wrapping the C allocator for the library's own objects.
if(TARGET zuvedezo)
  pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
  add_executable(bench_imageops_b ${CMAKE_CURRENT_LIST_DIR}/bench_imageops_b.cpp)
  target_link_libraries(bench_imageops_b PRIVATE zuvedezo benchmark::benchmark PkgConfig::LEPT)
  target_link_options(bench_imageops_b PRIVATE -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc -Wl,--wrap=free
    -Wl,--wrap=IL_Calloc -Wl,--wrap=IL_Free -Wl,--wrap=_ZN5ilrec15alloc_unclearedEj)
  set_target_properties(bench_imageops_b PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
