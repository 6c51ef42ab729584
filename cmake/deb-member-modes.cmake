# Run by CPack after it built the .deb. CPack gives the three members of the package's ar
# archive (debian-binary, control.tar.gz, data.tar.gz) the modes of its temporary files, which
# follow the builder's umask; they are set to 0644, as dpkg-deb writes them, so that every
# build gives the same bytes. An ar member header is 60 ASCII bytes: the mode is 8 bytes at
# offset 40, the size 10 bytes at offset 48; members start on even offsets after "!<arch>\n".
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(NOT package MATCHES "\\.deb$")
        continue()
    endif()
    file(SIZE "${package}" size)
    set(offset 8)
    while(offset LESS size)
        file(READ "${package}" header OFFSET ${offset} LIMIT 60)
        string(SUBSTRING "${header}" 48 10 member)
        string(STRIP "${member}" member)
        math(EXPR mode_at "${offset} + 40")
        execute_process(COMMAND sh -c "printf '100644  ' | dd of='${package}' bs=1 seek=${mode_at} conv=notrunc status=none"
                        RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "cannot set the member modes of ${package}")
        endif()
        math(EXPR offset "${offset} + 60 + ${member} + ${member} % 2")
    endwhile()
endforeach()
