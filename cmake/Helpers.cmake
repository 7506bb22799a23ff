# -DTW_SANITIZE=ON builds everything with AddressSanitizer and UBSan (a
# build folder of its own, e.g. build-asan); the tests then run with leak
# reports off (Qt and fontconfig keep caches for the process's life) and
# stop at the first fault.
option(TW_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(TW_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # The instrumentation hides initialisations from GCC's flow analysis, so
  # its maybe-uninitialized warning fires on moves of std::variant and
  # QString that are sound; the plain build keeps the warning as an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  set(TW_SANITIZE_ENV "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1" "TW_TIME_SCALE=3")
endif()

# -DTW_DEBUG_INFO=OFF leaves debug information out. The test run does: each
# of its ~180 programs links every library, and with debug information they
# come to 200 MB apiece (14 GB in all, more than a small build disk holds);
# without it, 7 MB.
option(TW_DEBUG_INFO "Compile with debug information" ON)
if(NOT TW_DEBUG_INFO)
  add_compile_options(-g0)
endif()

# tw_src_rules(target): what holds for code in src/ (tests and benches only
# warn): no warnings, and no implicit conversion of char strings to QString
# (say QStringLiteral, u""_s or QLatin1String).
function(tw_src_rules name)
  target_compile_definitions(${name} PRIVATE QT_NO_CAST_FROM_ASCII)
  if(TW_WERROR)
    target_compile_options(${name} PRIVATE -Werror)
  endif()
endfunction()

# tw_library(name [PUBLIC targets...] [PRIVATE targets...] [SOURCES files...] [EXCLUDE files...])
# A folder library built from every .cpp and .h in the folder, or from SOURCES
# (names in the folder), less EXCLUDE. Link what the folder's own sources use
# as PRIVATE and only what its headers expose as PUBLIC, so a library cannot
# reach through another's headers what it does not ask for itself (model
# folders link no Widgets).
function(tw_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC;PRIVATE;SOURCES;EXCLUDE" ${ARGN})
  if(ARG_DEPS)
    message(FATAL_ERROR "tw_library(${name}): say PUBLIC (what its headers expose) or PRIVATE (what its sources use) instead of DEPS")
  endif()
  if(ARG_SOURCES)
    set(_cpp "")
    set(_h "")
    foreach(_f ${ARG_SOURCES})
      if(_f MATCHES "\\.cpp$")
        list(APPEND _cpp ${CMAKE_CURRENT_SOURCE_DIR}/${_f})
      else()
        list(APPEND _h ${CMAKE_CURRENT_SOURCE_DIR}/${_f})
      endif()
    endforeach()
  else()
    file(GLOB _cpp CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    file(GLOB _h CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  foreach(_f ${ARG_EXCLUDE})
    list(REMOVE_ITEM _cpp ${CMAKE_CURRENT_SOURCE_DIR}/${_f})
    list(REMOVE_ITEM _h ${CMAKE_CURRENT_SOURCE_DIR}/${_f})
  endforeach()
  if(_cpp)
    add_library(${name} STATIC ${_cpp} ${_h})
    # Moc must run again when a file joins the folder, but Ninja only reruns
    # it when a known input changes: drop its stamp when the file list does.
    set(_list "${_cpp};${_h}")
    set(_seen ${CMAKE_CURRENT_BINARY_DIR}/${name}_files.txt)
    if(EXISTS ${_seen})
      file(READ ${_seen} _before)
    else()
      set(_before "")
    endif()
    if(NOT _before STREQUAL _list)
      file(WRITE ${_seen} "${_list}")
      file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${TL_EXPECTED_INCLUDE})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
    tw_src_rules(${name})
  else()
    # A folder with nothing built yet still links, as an empty interface.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${TL_EXPECTED_INCLUDE})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC})
  endif()
endfunction()

# tw_test(name LABEL label SOURCES files... [DEPS targets...] [ENV vars...] [TIMEOUT s]
#         [SESSION options...] [ALSO_SESSION options...])
# One GoogleTest program; ctest runs it as a whole under the given label.
# SESSION adds options to the private X session of x11/e2e tests (--composite,
# --dummy, ...); ALSO_SESSION runs the same program a second time as
# <name>_also with those options (for runs with and without compositing).
# Labels: unit (no display), widget (offscreen Qt), x11 (private X session),
# e2e (the real app in a private X session), peer (servers on loopback), keychain.
function(tw_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS;ENV;SESSION;ALSO_SESSION" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Test programs are held to no warnings too: a warning in a check is often
  # a check that does not check what it says.
  if(TW_WERROR)
    target_compile_options(${name} PRIVATE -Werror)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tw_testsupport GTest::gtest GTest::gmock)
  set(_timeout 300)
  if(ARG_TIMEOUT)
    set(_timeout ${ARG_TIMEOUT})
  endif()
  if(TW_SANITIZE)
    # Instrumented code runs a few times slower; the bounds stay bounds.
    math(EXPR _timeout "${_timeout} * 3")
  endif()
  # Every test program runs under x-session's guard: whatever it starts
  # dies with it and never holds CTest's output pipe (CTest would wait for
  # that pipe forever, past the TIMEOUT). x11 and e2e programs get a
  # private X session with a window manager too.
  set(_cmd ${PROJECT_SOURCE_DIR}/scripts/x-session --no-display -- $<TARGET_FILE:${name}>)
  if(ARG_LABEL STREQUAL "x11" OR ARG_LABEL STREQUAL "e2e")
    set(_cmd ${PROJECT_SOURCE_DIR}/scripts/x-session --wm ${ARG_SESSION} -- $<TARGET_FILE:${name}>)
  endif()
  add_test(NAME ${name} COMMAND ${_cmd})
  set(_env "TW_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp" "TW_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "TW_BINARY_DIR=${CMAKE_BINARY_DIR}" ${ARG_ENV}
      ${TW_SANITIZE_ENV})
  if(ARG_LABEL STREQUAL "widget" OR ARG_LABEL STREQUAL "unit")
    list(APPEND _env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${_timeout} ENVIRONMENT "${_env}")
  if(ARG_ALSO_SESSION AND (ARG_LABEL STREQUAL "x11" OR ARG_LABEL STREQUAL "e2e"))
    add_test(NAME ${name}_also COMMAND ${PROJECT_SOURCE_DIR}/scripts/x-session --wm ${ARG_SESSION} ${ARG_ALSO_SESSION}
             -- $<TARGET_FILE:${name}>)
    set_tests_properties(${name}_also PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${_timeout} ENVIRONMENT "${_env}")
  endif()
endfunction()

# Adds every sub-folder of the current folder that has a CMakeLists.txt, so
# several topics can keep their tests apart (tests/platform/screens, ...).
function(tw_add_subdirs)
  file(GLOB _dirs LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_d ${_dirs})
    if(IS_DIRECTORY ${_d} AND EXISTS ${_d}/CMakeLists.txt)
      get_filename_component(_n ${_d} NAME)
      add_subdirectory(${_n})
    endif()
  endforeach()
endfunction()
