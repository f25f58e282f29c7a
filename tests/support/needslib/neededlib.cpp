// The library that zorneedslib cannot start without.
extern "C" int zorNeededValue()
{
    return 7;
}
