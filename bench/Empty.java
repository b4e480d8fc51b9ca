// The floor's main class: what any run of a class costs the JVM, with
// nothing of its own.
public class Empty {
    public static void main(String[] args) {
    }
}
