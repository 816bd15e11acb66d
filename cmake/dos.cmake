# Builds HARVEX.EXE, the MS-DOS program, with the host's g++ (g++-multilib) in 16-bit
# mode and GNU ld, as the Linux kernel builds its real-mode start-up code. No DOS compiler
# or C library is needed: the DOS side brings its own small runtime (src/dosrt)
# and the link takes nothing from the compiler's libraries.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(HARVEX_HOST dos)

set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER g++)
# A test program of the compiler's check could not be linked without the runtime.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# 16-bit code for a 386 in real mode; small code (the code segment holds 64 KB), arguments
# in registers, the stack aligned to 4 bytes only. Nothing needs an unwinder, RTTI or
# thread-safe statics; each function and object in a section of its own, so that the link
# drops what is not called. A loop that fills or copies bytes is not turned into a call of
# memset or memcpy, which would call itself in the runtime that defines them. A function
# is inlined only where that makes the code no larger (-finline-limit=0): the code segment
# is the program's tightest bound, and no hot loop of run mode gains from more (its time
# is in the string instructions), while -Os alone inlines about 1.3 KB more code.
set(HARVEX_DOS_FLAGS
    "-m16 -march=i386 -mregparm=3 -mpreferred-stack-boundary=2 -fno-pic -fno-exceptions"
    " -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-threadsafe-statics"
    " -fno-stack-protector -ffunction-sections -fdata-sections"
    " -fno-tree-loop-distribute-patterns -finline-limit=0")
string(CONCAT HARVEX_DOS_FLAGS ${HARVEX_DOS_FLAGS})
set(CMAKE_CXX_FLAGS_INIT "${HARVEX_DOS_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "-m16")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-Os")
# The program's code is optimized as a whole at the link (see CMakeLists.txt), which then
# compiles it with the flags above once more.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "${HARVEX_DOS_FLAGS} -Os -nostdlib -static -Wl,-m,elf_i386 -Wl,--gc-sections"
    " -Wl,--no-check-sections -Wl,--build-id=none")
string(CONCAT CMAKE_EXE_LINKER_FLAGS_INIT ${CMAKE_EXE_LINKER_FLAGS_INIT})
