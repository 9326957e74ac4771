# tervask_add_test(<name> SOURCES <files...> LIBS <targets...> [WIDGETS] [FIXTURES <fixtures...>])
# Builds one GoogleTest binary and registers each of its tests with CTest. Every test runs
# headless: the offscreen Qt platform is set here, by the registration. FIXTURES names CTest
# fixtures (FIXTURES_REQUIRED) whose set-up tests run before any test of the binary.
# WIDGETS links the shared main that creates a QApplication (tests/support/widgets_main.cpp);
# other binaries use gtest_main.
include(GoogleTest)
find_package(GTest REQUIRED)

function(tervask_add_test name)
  cmake_parse_arguments(T "WIDGETS" "" "SOURCES;LIBS;FIXTURES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest Qt6::Test)
  if(T_WIDGETS)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/widgets_main.cpp)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(fixtures)
  if(T_FIXTURES)
    set(fixtures FIXTURES_REQUIRED "${T_FIXTURES}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8" TIMEOUT 300 ${fixtures})
endfunction()
