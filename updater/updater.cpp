// The updater's control flow (being built up step by step).
int main(int, char **)
{
    return 0;
}
