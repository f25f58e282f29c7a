// Starts only where the loader finds libzorneededlib.so; then ends with 7.
extern "C" int zorNeededValue();

int main()
{
    return zorNeededValue();
}
