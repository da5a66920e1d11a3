// An object that references every function and stream the silent check forbids, once each: the
// check must name all 17 of them.
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

void printsProbe(int choice, const char* text)
{
    switch (choice) {
    case 0: std::printf("%s %d", text, choice); break;
    case 1: std::fprintf(stderr, "%s %d", text, choice); break;
    case 2: std::puts(text); break;
    case 3: std::fputs(text, stdout); break;
    case 4: std::putchar(choice); break;
    case 5: std::fputc(choice, stderr); break;
    case 6: std::fwrite(text, 1, 2, stdout); break;
    case 7: std::perror(text); break;
    case 8: std::cout << text; break;
    case 9: std::cerr << text; break;
    case 10: std::clog << text; break;
    case 11: std::exit(choice); break;
    case 12: _exit(choice); break;
    case 13: std::_Exit(choice); break;
    case 14: std::abort(); break;
    case 15: std::quick_exit(choice); break;
    default: pthread_exit(nullptr);
    }
}
