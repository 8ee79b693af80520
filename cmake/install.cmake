# What `cmake --install` puts under the prefix: the two libraries with their
# headers, pkg-config files and CMake packages, the data folder, the two
# programs and their manual pages.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The installed data folder, shared by both libraries and the programs.
set(ENGINE_DATA_NAME speech-engine)
set(ENGINE_DATA_DIR ${CMAKE_INSTALL_DATADIR}/${ENGINE_DATA_NAME})
# Found from the installed library and program themselves, so that an
# installation moved to another prefix (or installed with --prefix) needs no
# environment variable.
file(RELATIVE_PATH ENGINE_DATA_FROM_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/${ENGINE_DATA_NAME})
file(RELATIVE_PATH ENGINE_DATA_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_DATADIR}/${ENGINE_DATA_NAME})

# engine_install_library(NAME INIT DESCRIPTION): the shared library, its
# header, NAME.pc and the CMake package with the target NAME::NAME.
function(engine_install_library name init description)
  target_include_directories(${name} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${name} EXPORT ${name}Targets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development)
  install(FILES ${CMAKE_SOURCE_DIR}/include/${name}.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

  set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/${name})
  install(EXPORT ${name}Targets NAMESPACE ${name}:: DESTINATION ${config_dir})
  set(PC_NAME ${name})
  set(PC_INIT ${init})
  file(RELATIVE_PATH CONFIG_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${config_dir} ${CMAKE_INSTALL_PREFIX})
  set(out ${CMAKE_BINARY_DIR}/install/${name})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/install/config.cmake.in ${out}/${name}Config.cmake @ONLY)
  write_basic_package_version_file(${out}/${name}ConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${out}/${name}Config.cmake ${out}/${name}ConfigVersion.cmake
    DESTINATION ${config_dir})

  # The prefix is the one given at install time (cmake --install --prefix),
  # so it is filled in then; everything else follows from it.
  set(PC_PREFIX "@PC_PREFIX@")
  set(PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  set(PC_DATAFOLDER "\${prefix}/${ENGINE_DATA_DIR}")
  set(PC_DESCRIPTION "${description}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/install/library.pc.in ${out}/${name}.pc.in @ONLY)
  install(CODE "set(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${out}/${name}.pc.in\" \"${out}/${name}.pc\" @ONLY)")
  install(FILES ${out}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

engine_install_library(auralis asrInit
  "Records a learner saying a prompt, recognises it against the prompt and draws its waveform and pitch")
engine_install_library(vocalis ttsInit
  "Speaks model words with their phoneme timeline, steps through them and draws their waveform and pitch")

# The build's data folder, completed by the language tools (the stamp of the
# generated audio stays behind).
install(DIRECTORY ${CMAKE_BINARY_DIR}/data/ DESTINATION ${ENGINE_DATA_DIR}
  PATTERN .generated EXCLUDE)

install(TARGETS trainer langdata RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/trainer.1 ${CMAKE_SOURCE_DIR}/docs/man/langdata.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/auralis.3 ${CMAKE_SOURCE_DIR}/docs/man/vocalis.3
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)

# The installed programs find the installed libraries next to them.
file(RELATIVE_PATH _bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(trainer PROPERTIES INSTALL_RPATH "\$ORIGIN/${_bin_to_lib}")
# Where the installed library and program look for the installed data.
target_compile_definitions(auralis_core PRIVATE
  ENGINE_INSTALLED_DATA_FROM_LIBDIR="${ENGINE_DATA_FROM_LIBDIR}")
target_compile_definitions(trainer PRIVATE
  ENGINE_INSTALLED_DATA_FROM_BINDIR="${ENGINE_DATA_FROM_BINDIR}")
