# The namespaces of tests/common/tarvo_test.h, for the tests and the
# benchmark programs; only programs that ask for them link its object.
add_library(tarvo_test_ns STATIC EXCLUDE_FROM_ALL ${CMAKE_CURRENT_LIST_DIR}/../tests/common/tarvo_test_ns.cpp)

# Every CTest test has a timeout, so that a hung test fails instead of
# hanging the suite: TARVO_TEST_TIMEOUT seconds unless its folder gives a
# slow test a larger TIMEOUT.  Both are a few times the test's run in a
# plain build; the sanitizer builds run several times slower and scale
# every timeout by TARVO_TEST_TIMEOUT_SCALE.
set(TARVO_TEST_TIMEOUT 30)
if(TARVO_TSAN)
  set(TARVO_TEST_TIMEOUT_SCALE 6)
elseif(TARVO_SANITIZE)
  set(TARVO_TEST_TIMEOUT_SCALE 3)
else()
  set(TARVO_TEST_TIMEOUT_SCALE 1)
endif()

# tarvo_test_timeouts()
# Once the calling folder's CMakeLists.txt is done, gives each of its tests
# without a TIMEOUT the default and scales every TIMEOUT for the build.
# tarvo_test_dir calls it; a folder that adds tests without it calls it.
function(tarvo_test_timeouts)
  get_property(done DIRECTORY PROPERTY TARVO_TEST_TIMEOUTS_SET)
  if(NOT done)
    set_property(DIRECTORY PROPERTY TARVO_TEST_TIMEOUTS_SET 1)
    cmake_language(DEFER CALL _tarvo_test_timeouts_apply)
  endif()
endfunction()

function(_tarvo_test_timeouts_apply)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(t ${tests})
    get_test_property(${t} TIMEOUT seconds)
    if(NOT seconds)
      set(seconds ${TARVO_TEST_TIMEOUT})
    endif()
    math(EXPR seconds "${seconds} * ${TARVO_TEST_TIMEOUT_SCALE}")
    set_tests_properties(${t} PROPERTIES TIMEOUT ${seconds})
  endforeach()
endfunction()

# tarvo_test_timeout(<seconds> <tests...>)
# The timeout of slow tests, those of the list that this build registers.
function(tarvo_test_timeout seconds)
  foreach(t ${ARGN})
    if(TEST ${t})
      set_tests_properties(${t} PROPERTIES TIMEOUT ${seconds})
    endif()
  endforeach()
endfunction()

# tarvo_test_dir(<dir> LIBS <libs...> [LABELS <labels...>] [PARTED <programs...>])
# Builds every *.cpp of <dir> into its own GoogleTest program and registers
# it with CTest.  Tests run with the source tree's tests/ folder in
# TARVO_TEST_DATA, from the build's folder of their program, where they
# write nothing: their files go to folders of their own
# (tarvo_test::scratch_dir, tarvo_test::output_dir); a program whose
# tests skipped exits with 77, which CTest shows as skipped
# (tests/common/tarvo_test_main.cpp).  A program named in PARTED (as
# ui_test_ui_dialog_layout) is built only: the folder registers its parts,
# each a CTest test of its own (tarvo_test_part).
function(tarvo_test_dir dir)
  cmake_parse_arguments(T "" "" "LIBS;LABELS;PARTED" ${ARGN})
  get_filename_component(sub ${dir} NAME)
  tarvo_test_timeouts()
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${dir}/helper_*.cpp)
  foreach(src ${srcs})
    get_filename_component(name ${src} NAME_WE)
    set(target ${sub}_${name})
    add_executable(${target} ${src} ${helpers})
    target_link_libraries(${target} PRIVATE ${T_LIBS} tarvo_test_ns tarvo_test_main Threads::Threads)
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/common)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/${sub})
    if(NOT target IN_LIST T_PARTED)
      add_test(NAME ${target} COMMAND ${target})
      set_tests_properties(${target} PROPERTIES
        ENVIRONMENT "TARVO_TEST_DATA=${CMAKE_SOURCE_DIR}/tests;TARVO_BIN=${CMAKE_BINARY_DIR}/bin"
        LABELS "${sub};${T_LABELS}" SKIP_RETURN_CODE 77)
    endif()
  endforeach()
endfunction()

# tarvo_test_part(<program> <part> <gtest filter>)
# Registers the program's tests that the filter selects as the CTest test
# <program>_<part>, labelled after the program's folder, so that a long
# program runs as several tests side by side, each well inside its timeout.
function(tarvo_test_part program part filter)
  string(REGEX REPLACE "_test_.*" "" sub ${program})
  add_test(NAME ${program}_${part} COMMAND ${program} --gtest_filter=${filter})
  set_tests_properties(${program}_${part} PROPERTIES LABELS ${sub} SKIP_RETURN_CODE 77)
endfunction()

# tarvo_fuzz_target(<name> <source> LIBS <libs...>)
function(tarvo_fuzz_target name src)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  add_executable(fuzz_${name} ${src})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# tarvo_install_list(<name> <targets...> [FILES <paths under bin/...>])
# Writes <build>/install/<name>: the targets' files and the FILES, one path
# relative to <build>/bin a line, for scripts/install.
function(tarvo_install_list name)
  cmake_parse_arguments(I "" "" "FILES" ${ARGN})
  set(lines "")
  foreach(t ${I_UNPARSED_ARGUMENTS})
    string(APPEND lines "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${t}>,${CMAKE_BINARY_DIR}/bin>\n")
  endforeach()
  foreach(f ${I_FILES})
    string(APPEND lines "${f}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/install/${name} CONTENT "${lines}")
endfunction()

# tarvo_version_record(<target> <product name> <product version>)
# Gives a program the ".tarvo_version" section that the About box reads
# (ProductName and ProductVersion, each NUL-ended), for a program that does
# not link the window layer, whose TARVO_VERSION_INFO makes the same bytes.
function(tarvo_version_record target name version)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_record.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
    "extern \"C\" __attribute__((section(\".tarvo_version\"), used)) const char tarvo_version_info[] =\n    \"ProductName=@name@\\0ProductVersion=@version@\";\n"
    @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
