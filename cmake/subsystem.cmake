# gp_subsystem(<target> DEPENDS <targets...>)
# One static library per subsystem folder, built from every source in it.
function(gp_subsystem target)
    cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    if(NOT sources)
        set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    endif()
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_include_directories(${target} SYSTEM PUBLIC ${ODBC_INCLUDE_DIR})
    # The driver never throws; exceptions are compiled out of its code.
    target_compile_options(${target} PRIVATE -fno-exceptions)
    target_compile_definitions(${target} PUBLIC UNICODE_DRIVER=1 SQL_NOUNICODEMAP=1)
    target_link_libraries(${target} PUBLIC ${ARG_DEPENDS} ${ARG_LIBS})
endfunction()
