# orientocr.so: the six recognition exports over the recognizer and the
# layout engine.
if(TARGET orientocr_layout AND TARGET orientocr_recog)
  qf_module(orientocr DEST install
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/recog/module/orientocr_exports.cpp
    LIBS orientocr_recog orientocr_layout)
  target_include_directories(orientocr PRIVATE ${CMAKE_SOURCE_DIR}/include)
endif()
