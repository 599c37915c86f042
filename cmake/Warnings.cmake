# Warnings every target of ours gets; third-party headers come in as SYSTEM includes.
add_library(corvane_warnings INTERFACE)
target_compile_options(corvane_warnings INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(WIN32)
  # Windows 10 is the oldest system we run on; Asio and our Win32 code use its APIs.
  target_compile_definitions(corvane_warnings INTERFACE _WIN32_WINNT=0x0A00 WINVER=0x0A00
                             WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
endif()
