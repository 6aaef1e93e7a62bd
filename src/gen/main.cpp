// The program's entry: the title's descriptor goes to the host, whose result is the exit code.
#include "host/host_main.h"
#include "src/gen/title.h"

int main(int argc, char **argv) { return drovane_desktop_main(&g_title_descriptor, argc, argv); }
