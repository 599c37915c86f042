# Warnings every target of ours gets; third-party headers come in as SYSTEM includes.
add_library(corvane_warnings INTERFACE)
target_compile_options(corvane_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)

# What every translation unit of ours must agree on, warnings or not: linked from corvane_common,
# so that every library and program gets it through its dependencies.
add_library(corvane_definitions INTERFACE)
if(WIN32)
  # Windows 10 is the oldest system we run on; Asio and our Win32 code use its APIs.
  target_compile_definitions(corvane_definitions INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00
                             WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
endif()

# For targets whose code runs Asio coroutines: GCC 12 misreads the frame allocation (a matching
# operator pair declared by the frame type) as a mismatched new and delete.
add_library(corvane_coroutine_warnings INTERFACE)
target_compile_options(corvane_coroutine_warnings INTERFACE -Wno-mismatched-new-delete)
