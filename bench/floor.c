/* The floor: a static program that does nothing. No process can start and end faster. */
int main(void) { return 0; }
