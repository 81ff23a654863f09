/* The tool a whole run starts in the benchmark: a program that does nothing,
 * so that the run's own cost is what shows. */
int main(void) { return 0; }
