# add_subsystem(NAME DIR LIBS ...): a static library from every .cpp under DIR.
function(add_subsystem name dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.c)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# add_engine_library(NAME DIR): the library's code as an object library NAME_core
# (linked by its tests) and the shared library NAME exporting only what NAME.map lists.
function(add_engine_library name dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  # A toolkit module (gtk/) is a library of its own, loaded at run time.
  list(FILTER sources EXCLUDE REGEX "/gtk/")
  add_library(${name}_core OBJECT ${sources})
  target_include_directories(${name}_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${name}_core PUBLIC speech mediacore)
  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_core>)
  target_link_libraries(${name} PRIVATE speech mediacore)
  set_target_properties(${name} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 1
    LINK_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/${name}.map)
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/${dir}/${name}.map -Wl,--exclude-libs,ALL -Wl,--no-undefined)
endfunction()

# add_gtest(NAME SOURCES ... LIBS ... [PROPERTIES ...]): one GoogleTest program, its cases
# registered with CTest, labelled NAME (PROPERTIES: further CTest properties of every case).
function(add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ENGINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ENGINE_BUILD_DIR="${CMAKE_BINARY_DIR}")
  # Each parameterised suite names its cases; the printed parameter values
  # (raw bytes, pointers among them) stay out of the ctest names.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${CMAKE_BINARY_DIR} NO_PRETTY_VALUES
    PROPERTIES TIMEOUT 300 LABELS ${name} ${ARG_PROPERTIES})
endfunction()

# add_bench(NAME SOURCES ... LIBS ...): one Google Benchmark program.
function(add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  target_compile_definitions(${name} PRIVATE
    ENGINE_SOURCE_DIR="${CMAKE_SOURCE_DIR}" ENGINE_BUILD_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# add_child_folders(): adds every folder below the current one that has a CMakeLists.txt.
function(add_child_folders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
