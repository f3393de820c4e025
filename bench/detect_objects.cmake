# The cascade detector beside OpenCV's detectMultiScale (linked here only, never
# into a staged library) on the same trained cascade and images.
if(TARGET zuvedezo)
  find_library(QVX_CV_OBJDETECT opencv_objdetect)
  find_library(QVX_CV_IMGPROC opencv_imgproc)
  find_library(QVX_CV_CORE opencv_core)
  find_path(QVX_CV_INCLUDE opencv2/objdetect.hpp PATH_SUFFIXES opencv4)
  if(QVX_CV_OBJDETECT AND QVX_CV_IMGPROC AND QVX_CV_CORE AND QVX_CV_INCLUDE)
    add_executable(bench_detect_objects ${CMAKE_CURRENT_LIST_DIR}/bench_detect_objects.cpp)
    target_link_libraries(bench_detect_objects PRIVATE zuvedezo benchmark::benchmark ${QVX_CV_OBJDETECT}
      ${QVX_CV_IMGPROC} ${QVX_CV_CORE})
    target_include_directories(bench_detect_objects PRIVATE ${QVX_CV_INCLUDE})
    target_compile_definitions(bench_detect_objects PRIVATE QVX_STAGE_DIR="${QVX_STAGE}")
    add_dependencies(bench_detect_objects stage_face_cascade)
    set_target_properties(bench_detect_objects PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
  else()
    message(STATUS "bench_detect_objects needs libopencv-objdetect-dev (tools/deps.sh)")
  endif()
endif()
