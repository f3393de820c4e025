# Damaged and hostile files refused by libpixora beside the image library's
# reader of the same bytes: time and peak heap per refusal.
if(TARGET pixora AND TARGET zuvedezo_shared)
  add_executable(bench_pixora_hostile ${CMAKE_CURRENT_LIST_DIR}/bench_pixora_hostile.cpp)
  target_link_libraries(bench_pixora_hostile PRIVATE pixora zuvedezo_shared benchmark::benchmark)
  set_target_properties(bench_pixora_hostile PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench"
    BUILD_RPATH "${QVX_STAGE_LIB}")
endif()
