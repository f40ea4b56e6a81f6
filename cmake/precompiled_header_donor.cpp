// The tests reuse the precompiled header of this program; it only has to compile the way they do.
int main()
{
    return 0;
}
