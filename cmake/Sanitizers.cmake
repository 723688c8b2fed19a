# Sanitizers apply to the whole build, framework included, so that nothing is half-instrumented
# (scripts/test-hardening.sh builds with them).
set(TQ4R_SANITIZERS "" CACHE STRING "Sanitizers for the whole build, e.g. address,undefined or thread")

if(TQ4R_SANITIZERS)
    add_compile_options(-fsanitize=${TQ4R_SANITIZERS} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${TQ4R_SANITIZERS})
endif()
