# The spoken takes and the recognition environment of the speech tests, also
# linked by the recognition benchmark (which is built without the tests too).
add_library(speech_test_support STATIC
  ${CMAKE_SOURCE_DIR}/tests/speech/takes.cpp ${CMAKE_SOURCE_DIR}/tests/speech/recognition_env.cpp)
target_link_libraries(speech_test_support PUBLIC speech)
target_compile_definitions(speech_test_support PRIVATE ENGINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
