/*
 * Hands control to tolvar::run, whose result becomes the exit status.
 */
#include "shell/run.h"

int main() { return tolvar::run(); }
