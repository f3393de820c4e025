# Camera frames: YUV 4:2:2 conversion beside libyuv, the frame callback's work
# (convert, JPEG quality 100) beside libjpeg-turbo, and the line-profile clean-up.
if(TARGET zuvedezo)
  find_package(JPEG REQUIRED)
  find_library(LIBYUV_LIBRARY yuv REQUIRED)
  find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
  add_executable(bench_camera ${CMAKE_CURRENT_LIST_DIR}/bench_camera.cpp)
  target_include_directories(bench_camera PRIVATE ${LIBYUV_INCLUDE_DIR})
  target_link_libraries(bench_camera PRIVATE zuvedezo benchmark::benchmark JPEG::JPEG ${LIBYUV_LIBRARY})
  set_target_properties(bench_camera PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endif()
