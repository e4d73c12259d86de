// A library that defines a GNU unique symbol on purpose (g++ gives the static of an inline
// function with default visibility that binding), so that the symbol check is seen to fail.
inline int& uniqueCounter() {
    static int counter = 0;
    return counter;
}

int bumpUniqueCounter() {
    return ++uniqueCounter();
}
