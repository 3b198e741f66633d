#include "app/Ombrel.h"
#include "res/ShellResources.h"

int main(int argc, char** argv) { return AfxWinMain(theApp, argc, argv, OmbrelResources()); }
