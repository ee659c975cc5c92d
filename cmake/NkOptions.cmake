# Compiler settings shared by every target of ours.

set(NK_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    -Woverloaded-virtual -Wcast-qual -Wformat=2 -Wimplicit-fallthrough)
if(NK_WERROR)
  list(APPEND NK_WARNING_FLAGS -Werror)
endif()

if(NK_SANITIZE STREQUAL "address")
  set(NK_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
elseif(NK_SANITIZE STREQUAL "thread")
  set(NK_SANITIZER_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
elseif(NK_SANITIZE STREQUAL "")
  set(NK_SANITIZER_FLAGS "")
else()
  message(FATAL_ERROR "NK_SANITIZE must be empty, 'address' or 'thread'")
endif()

# Sanitizers apply to everything linked into a binary (GoogleTest included),
# so they are global; warnings only to our own targets.
if(NK_SANITIZER_FLAGS)
  add_compile_options(${NK_SANITIZER_FLAGS})
  add_link_options(${NK_SANITIZER_FLAGS})
endif()

function(nk_our_target target)
  target_compile_options(${target} PRIVATE ${NK_WARNING_FLAGS})
endfunction()
