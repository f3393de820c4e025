# Terminal devices through libqvxscansdk on the simulated scanner: the record
# interface's scan and side recognition beside the single-device batch,
# QSS_GetBarcodeData and zxing-cpp.
if(TARGET qvxscansdk AND TARGET sanesim AND TARGET symbread)
  if(NOT TARGET ZXing::ZXing)  # the benchmark fragments share one scope
    find_package(ZXing CONFIG REQUIRED)
  endif()
  add_executable(bench_terminal ${CMAKE_CURRENT_LIST_DIR}/bench_terminal.cpp)
  target_include_directories(bench_terminal PRIVATE ${CMAKE_SOURCE_DIR}/sdk/include ${CMAKE_SOURCE_DIR}/zuvedezo/include)
  target_link_libraries(bench_terminal PRIVATE benchmark::benchmark qvxscansdk ZXing::ZXing Threads::Threads)
  # The SDK finds its install root from the program's folder, as staged programs in bin/ do: a root
  # of its own whose scansdk/ is the staged one.
  set(terminal_root ${CMAKE_BINARY_DIR}/bench/terminal_root)
  file(MAKE_DIRECTORY ${terminal_root}/bin)
  file(CREATE_LINK ${QVX_STAGE}/scansdk ${terminal_root}/scansdk SYMBOLIC)
  set_target_properties(bench_terminal PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${terminal_root}/bin"
                        BUILD_RPATH "${QVX_STAGE_LIB}")
  add_dependencies(bench_terminal qvxscansdk sanesim symbread qvx_engine_zbar qvx_engine_zxing qvx_engine_ravizizxing)
endif()
