# KELVIX_SANITIZE=address,undefined | thread — instruments every target.
set(KELVIX_SANITIZE "" CACHE STRING "Sanitizers to build with (-fsanitize= list)")
if(KELVIX_SANITIZE)
  add_compile_options(-fsanitize=${KELVIX_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KELVIX_SANITIZE})
endif()
