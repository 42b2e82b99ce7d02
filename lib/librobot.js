// librobot.js: the standard library every robot loads before its own script.
